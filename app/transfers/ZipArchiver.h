#pragma once

#include "app/transfers/DistinctLocalNames.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// The stop switch of one zip archive in the making, shared by every copy of its download session.
// The archiver checks it between entries and between the blocks it writes; cancel() may be called
// from any thread and makes the archiver end with core::CancellationError.
class ZipProcessHolder {
public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

// The archiver could not write the archive: "Failed to create zip file".
class ZipArchiveError : public std::runtime_error {
public:
    explicit ZipArchiveError(int code) : std::runtime_error("Failed to create zip file"), code_(code) {}
    // The archive library's error code.
    int code() const { return code_; }
    std::string errorDescription() const { return what(); }

private:
    int code_;
};

// One file or folder below the folder being archived: its local path below that folder, "/"-separated.
struct ZipSource {
    std::string local;
    bool isFolder = false;
};

// The entry name given to one local path ("top/a/b.txt", or "top/a/" for a folder; the top folder's own
// entry has the empty local path).
struct ZipEntryName {
    std::string local;
    std::string name;
    bool isFolder = false;
};

// The entry names of an archive of the folder named `top` holding `sources`, the top folder's entry
// first and the rest sorted by name, with each name that had to change (local path below the folder,
// entry name below the top entry). A source below a folder that is not among the sources is left out.
// Every name is valid UTF-8 (bytes of no well-formed character read as U+FFFD), has "/" alone as
// separator (a backslash becomes "_"), and no two name one place once case and normalisation are
// ignored: the later twin is numbered.
std::vector<ZipEntryName> zipEntryNames(std::string_view top, std::vector<ZipSource> sources,
                                        std::vector<RenamedEntry>& renamed);

// What putting an archive in place does with a file already at its destination: replace it (the user
// chose that destination and was asked), or keep it and take the first free numbered name beside it
// ("photos.zip" -> "photos (2).zip").
enum class ExistingArchive { replace, keepBoth };

// Writes a zip archive of `sourceFolder` to `archiveFile`, with the folder itself as the archive's
// top-level entry (unpacking it yields one folder of that name), then puts the archive at
// `destination` as `existing` says; `placedAt`, when given, receives where it went. The files are
// read as the archive is written (streamed, never held in memory); entry names are valid UTF-8 and
// flagged so, use "/" alone as separator, and never name one place twice for a file system that
// ignores case or normalises names: a local name that cannot be stored as it is gets a changed one,
// and each such change is returned (local path below the folder, entry name below the top entry).
// Archives over 4 GiB or with more than 65,535 entries are written in the ZIP64 form. A leftover
// archive file is removed first. On failure or cancellation the partial archive is removed and
// `destination` is left as it was. Blocking; run it off the GUI thread. Throws ZipArchiveError,
// core::CancellationError or the file system's std::filesystem::filesystem_error.
std::vector<RenamedEntry> createZipArchive(const std::filesystem::path& sourceFolder,
                                           const std::filesystem::path& archiveFile, ZipProcessHolder& holder,
                                           const std::filesystem::path& destination,
                                           ExistingArchive existing = ExistingArchive::replace,
                                           std::filesystem::path* placedAt = nullptr);

// Puts a finished archive at `destination` as `existing` says: a rename, or across file systems a copy
// through a staging file beside it that honours `holder` between blocks. Returns where it went. On
// failure or cancellation `destination` is left as it was. With keepBoth a file that appears there
// meanwhile is never replaced either: each name is taken only while nothing holds it.
std::filesystem::path moveArchiveIntoPlace(const std::filesystem::path& archiveFile,
                                           const std::filesystem::path& destination, ZipProcessHolder& holder,
                                           ExistingArchive existing = ExistingArchive::replace);

// The folders a bucket's zip download stages its files in, in the system's temporary folder: the name
// starts with this, and the folder records the process that made it (FolderOwner).
inline constexpr const char* zipStagingPrefix = "FerrowynBucketZip-";

// A fresh staging folder of this process, the user's alone (the files it takes are copies of a
// bucket's objects). Throws the file system's error; nothing is left behind then.
std::filesystem::path makeZipStagingFolder();

// Removes the zip staging folders of processes that no longer run, and this process's own too when
// `alsoOwn`. Another running process's folder is its download in progress and stays. Never throws.
void removeZipStagingFolders(bool alsoOwn);

// The completion's words when an archive kept one of the same name: "Kept the existing photos.zip; this
// archive is photos (2).zip".
std::string keptArchiveText(const std::filesystem::path& existing, const std::filesystem::path& placedAt);

} // namespace ferrowyn
