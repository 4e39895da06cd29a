/*
 * Expands the paths chosen for upload into a flat list of files, with the folder that files from a
 * chosen folder belong under. Folders are walked depth first in path order, and the chosen
 * folder's own name is put in front of the relative folders found. Paths that are gone and folders
 * that cannot be read are left out without an error.
 */
#include "app/transfers/UploadCandidates.h"

#include <algorithm>
#include <system_error>

namespace ferrowyn {

namespace fs = std::filesystem;

namespace {

// Applied to what is found inside a folder, not to the chosen paths, so a dot file picked directly
// is still taken.
bool isHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

// Appends the files under `folder` (relative folder `relative`); false when `folder` cannot be read.
bool collectFolder(const fs::path& folder, const std::string& relative,
                   std::vector<UploadFolderEntry>& entries) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return false;
    std::vector<fs::directory_entry> children;
    for (const fs::directory_entry& child : it)
        children.push_back(child);
    // Directory iteration has no set order; gathering and sorting the children first makes the
    // upload order repeatable.
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& child : children) {
        if (isHidden(child.path()))
            continue;
        // The link's own status: a link to a file or folder is neither entered nor uploaded.
        const fs::file_status status = child.symlink_status(error);
        // An entry whose status cannot be read, such as one deleted since the listing, is passed
        // over and the walk goes on.
        if (error) {
            error.clear();
            continue;
        }
        if (fs::is_regular_file(status)) {
            entries.push_back({child.path(), relative});
        } else if (fs::is_directory(status)) {
            const std::string name = child.path().filename().string();
            // A subfolder that cannot be read gives nothing; the rest of the folder still counts.
            collectFolder(child.path(), relative.empty() ? name : relative + "/" + name, entries);
        }
    }
    return true;
}

} // namespace

std::optional<std::vector<UploadFolderEntry>> enumerateFolderFiles(const fs::path& folder) {
    std::vector<UploadFolderEntry> entries;
    // No value means the folder itself could not be read; a readable folder without usable files
    // gives an empty list.
    if (!collectFolder(folder, {}, entries))
        return std::nullopt;
    return entries;
}

std::vector<UploadCandidate> collectUploadCandidates(const std::vector<fs::path>& urls) {
    std::vector<UploadCandidate> candidates;
    for (const fs::path& url : urls) {
        std::error_code error;
        // Unlike the walk, this follows links, so a chosen link to a folder is entered and a
        // chosen link to a file is uploaded.
        const fs::file_status status = fs::status(url, error);
        if (error || !fs::exists(status))
            continue;
        if (!fs::is_directory(status)) {
            candidates.push_back({url, std::nullopt});
            continue;
        }
        // "/home/photos/" has an empty filename; its parent path "/home/photos" supplies the name
        // "photos" for the base.
        const fs::path folder = url.has_filename() ? url : url.parent_path();
        const std::string base = folder.filename().string();
        const auto entries = enumerateFolderFiles(folder);
        if (!entries)
            continue;
        // With base "photos", a file directly in the folder gets "photos" and one in its subfolder
        // "2024" gets "photos/2024".
        for (const UploadFolderEntry& entry : *entries)
            candidates.push_back(
                {entry.file, entry.relativeFolder.empty() ? base : base + "/" + entry.relativeFolder});
    }
    return candidates;
}

} // namespace ferrowyn
