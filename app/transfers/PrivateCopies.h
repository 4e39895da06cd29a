#pragma once

#include <filesystem>
#include <string_view>

namespace ferrowyn {

// Copies of object contents on this machine are the user's alone: folders 0700, files 0600. Every
// place that keeps an object's bytes (image cache, preview copies, copies opened in an application,
// external and quick edit, versions opened, zip staging) makes its folders and files through these.

// Makes every folder from `root` down to `folder` private to the user, creating what is missing.
// Throws the file system's error, also when one of them is not a folder of this user's own (a link,
// or a folder another user made): nothing is put where someone else could read it.
void makePrivateFolders(const std::filesystem::path& root, const std::filesystem::path& folder);

// Makes a file private to the user; a file that is gone is left alone.
void makePrivateFile(const std::filesystem::path& file);

// Writes `bytes` to `file` as a new file only the user can read, replacing it in one step: a private
// staging file of its own beside it is renamed over it. Throws std::runtime_error.
void writePrivateFile(const std::filesystem::path& file, std::string_view bytes);

// "<system temporary folder>/<name>-<user id>": a folder of the temporary folder every user shares
// that is this user's by its name, so that another user's folder of the same purpose never stands in
// the way. Only the path: makePrivateFolders makes it.
std::filesystem::path userTemporaryFolder(std::string_view name);

} // namespace ferrowyn
