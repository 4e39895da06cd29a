#pragma once

#include <filesystem>

namespace ferrowyn {

// Copies of object contents on this machine are the user's alone: folders 0700, files 0600.

// Makes every folder from `root` down to `folder` private to the user, creating what is missing.
// Throws the file system's error.
void makePrivateFolders(const std::filesystem::path& root, const std::filesystem::path& folder);

// Makes a file private to the user; a file that is gone is left alone.
void makePrivateFile(const std::filesystem::path& file);

} // namespace ferrowyn
