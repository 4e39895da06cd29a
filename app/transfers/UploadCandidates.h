#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

// A local file to upload and, for a file found inside a chosen folder, its folder path: the chosen
// folder's own name followed by the file's parent folders below it, joined with "/" ("Photos",
// "Photos/2020/Jan"). Absent for a file chosen directly.
struct UploadCandidate {
    std::filesystem::path url;
    std::optional<std::string> folderName;
    bool operator==(const UploadCandidate&) const = default;
};

// A regular file found under a chosen folder, with its parent folder relative to that folder (empty
// for a file directly inside it).
struct UploadFolderEntry {
    std::filesystem::path file;
    std::string relativeFolder;
    bool operator==(const UploadFolderEntry&) const = default;
};

// Every regular file under `folder`, depth first in name order. Hidden files and folders (names
// starting with ".") are skipped with everything under them; symbolic links are never followed, so
// nothing outside the folder is reached and a link cycle cannot loop; other special files give no
// entry. None when the folder cannot be listed. Reads only the file system: runs on any thread.
std::optional<std::vector<UploadFolderEntry>> enumerateFolderFiles(const std::filesystem::path& folder);

// The chosen paths as upload candidates, in the order given and, inside a folder, in the listing's
// order. A path with nothing at it, or a folder that cannot be listed, is skipped. A chosen path that
// is itself a symbolic link is followed (the user named it). Runs on any thread.
std::vector<UploadCandidate> collectUploadCandidates(const std::vector<std::filesystem::path>& urls);

} // namespace ferrowyn
