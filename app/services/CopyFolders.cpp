#include "app/services/CopyFolders.h"

#include "app/services/UserDefaults.h"

#include <QStringList>

#include <array>
#include <system_error>

namespace ferrowyn::CopyFolders {

namespace fs = std::filesystem;

namespace {

QStringList storedList(const UserDefaults& defaults) {
    return defaults.value(QString::fromLatin1(defaultsKey)).toStringList();
}

} // namespace

bool holdsCopies(std::string_view name) {
    constexpr std::array<std::string_view, 3> names{"FerrowynDownloadCache", "FerrowynExternalEditCache",
                                                    "FerrowynVersions"};
    for (std::string_view known : names)
        if (name == known)
            return true;
    return false;
}

void remember(UserDefaults& defaults, const fs::path& folder) {
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error).lexically_normal();
    if (error || !holdsCopies(absolute.filename().string()))
        return;
    QStringList list = storedList(defaults);
    const QString entry = QString::fromStdString(absolute.string());
    if (list.contains(entry))
        return;
    list << entry;
    defaults.setValue(QString::fromLatin1(defaultsKey), list);
    try {
        defaults.sync();
    } catch (const UserDefaults::WriteError&) {
        // Written with the next save that succeeds; the folder is still the current one until then.
    }
}

std::vector<fs::path> remembered(const UserDefaults& defaults, std::string_view name) {
    std::vector<fs::path> folders;
    for (const QString& entry : storedList(defaults)) {
        const fs::path folder = entry.toStdString();
        const std::string last = folder.filename().string();
        if (folder.is_absolute() && holdsCopies(last) && (name.empty() || last == name))
            folders.push_back(folder);
    }
    return folders;
}

void removeFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error)))
        return;
    fs::remove_all(folder, error);
    if (error)
        throw std::system_error(error, "Could not remove " + folder.filename().string());
}

std::optional<std::string> removeRemembered(UserDefaults& defaults, std::string_view name) {
    std::optional<std::string> failure;
    QStringList kept = storedList(defaults);
    for (const fs::path& folder : remembered(defaults, name)) {
        try {
            removeFolder(folder);
            kept.removeAll(QString::fromStdString(folder.string()));
        } catch (const std::exception& error) {
            if (!failure)
                failure = error.what();
        }
    }
    if (kept.isEmpty())
        defaults.remove(QString::fromLatin1(defaultsKey));
    else
        defaults.setValue(QString::fromLatin1(defaultsKey), kept);
    return failure;
}

} // namespace ferrowyn::CopyFolders
