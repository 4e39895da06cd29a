#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace ferrowyn::FolderOwner {

// Temporary folders shared by every running instance (preview copies, zip staging) record the process
// that made them in a hidden marker file, so that one instance never removes another's work in progress.

// Records this process as the owner of `folder`.
void mark(const std::filesystem::path& folder);
// Makes `parent`/`name`, open to this user alone and marked as this process's, as one step: it is made
// and marked under a hidden temporary name and then renamed into place, so another instance's clean-up
// never finds it unmarked. Returns why it could not be made; none when it was.
std::error_code makeOwned(const std::filesystem::path& parent, const std::string& name);
// Removes the folders of `parent` left half made by a process that no longer runs.
void removeAbandoned(const std::filesystem::path& parent);
// The recorded owner, 0 when there is none or it cannot be read.
std::int64_t owner(const std::filesystem::path& folder);
// True when the folder's owner is a process that still runs (this one included).
bool ownerRuns(const std::filesystem::path& folder);
// The marker's file name, which callers keep out of what they archive or list.
const char* markerName();

} // namespace ferrowyn::FolderOwner
