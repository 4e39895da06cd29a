#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

class UserDefaults;

// Every folder the application has made copies of objects in, kept in the defaults under one key. The
// folders follow the temporary folder of the settings, which may change: clearing the copies reaches
// those made under an earlier one too.
namespace CopyFolders {

inline constexpr const char* defaultsKey = "CopyFolders";

// Whether `name` is the name of a folder that holds copies ("FerrowynDownloadCache",
// "FerrowynExternalEditCache", "FerrowynVersions"). Only a remembered folder of one of these names is
// ever removed, whatever the stored list says.
bool holdsCopies(std::string_view name);

// Adds `folder` to the list, once; written to the file at once, so a copy made before a crash is
// still found. A folder of no such name is not kept.
void remember(UserDefaults& defaults, const std::filesystem::path& folder);

// The remembered folders, those named `name` alone when one is given.
std::vector<std::filesystem::path> remembered(const UserDefaults& defaults, std::string_view name = {});

// Removes a copy folder and what it holds; a link is removed itself, what it points to is not ours.
// Throws std::system_error when it could not be removed.
void removeFolder(const std::filesystem::path& folder);

// Removes every remembered folder (named `name` when one is given) and forgets the ones that went.
// Returns the first failure's text, if any; the other folders are removed all the same.
std::optional<std::string> removeRemembered(UserDefaults& defaults, std::string_view name = {});

} // namespace CopyFolders
} // namespace ferrowyn
